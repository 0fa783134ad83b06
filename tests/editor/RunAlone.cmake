# Read by ctest after the test suite's tests are discovered (see CMakeLists.txt).
set_tests_properties(PluginEditorTest.PresetSubMenuFitsAFullHdScreenAtTheLargestSize PROPERTIES RUN_SERIAL TRUE)
