-- Run by check-real-hosts through ardour7-lua. Creates a 48 kHz session in $NVX_SESSION
-- with one stereo track, inserts the NVX30D LV2 plug-in, sets its parameters from
-- $NVX_SETTINGS ("predrive=0.8,mix=80", the LV2 parameter names) through Ardour's property
-- controls, records 4 s of the JACK port $NVX_SOURCE into the track and saves the session.

-- Ardour's automation type of an LV2 property; the Lua bindings do not name it.
local propertyAutomation = ARDOUR.AutomationType.PluginAutomation + 1
local pluginUri = "https://orvalis.example.org/plugins/nvx30d"

local settings = {}
for pair in (os.getenv ("NVX_SETTINGS") or ""):gmatch ("[^,]+") do
  local key, value = pair:match ("([%w_]+)=(.+)")
  settings[key] = tonumber (value)
end

assert (AudioEngine:set_backend ("JACK", "nvxardour", ""), "no JACK backend")
assert (create_session (os.getenv ("NVX_SESSION"), "nvx", 48000), "cannot create the session")
local track = Session:new_audio_track (2, 2, nil, 1, "NVX", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, false):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, pluginUri, ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "Ardour does not find " .. pluginUri)
assert (track:add_processor_by_index (plugin, 0, nil, true), "cannot insert the plug-in")

-- Property controls are keyed by the URID Ardour mapped for each parameter URI.
local found = 0
local automatable = plugin:to_insert ():to_automatable ()
for urid = 1, 1000 do
  local control = automatable:automation_control (Evoral.Parameter (propertyAutomation, 0, urid), false)
  if not control:isnil () then
    local name = control:name ():match (":([%w_]+)$")
    if settings[name] ~= nil then
      control:set_value (settings[name], PBD.GroupControlDisposition.NoGroup)
      found = found + 1
    end
    print ("parameter", name, control:get_value ())
  end
end
for _ in pairs (settings) do found = found - 1 end
assert (found == 0, "some parameters in NVX_SETTINGS are not the plug-in's")

for channel = 0, 1 do
  assert (track:input ():audio (channel):connect (os.getenv ("NVX_SOURCE")) == 0, "cannot connect the input")
end
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (4000000)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
Session:save_state ("", false, false, false, false, false)
close_session ()
