"""Measures the trainer's step in PyTorch, for comparison with the C++ trainer.

One step is what benchmarks/TrainerBench.cpp times: forward and backward over one window
of every sequence of a batch through LSTM(1, 40) + Linear(40, 1) + the input, states
carried in from the previous window, with a pre-emphasised error-to-signal loss. It
prints sample-steps per second per core (torch limited to one thread) and with torch's
default thread count. Given the benchmark executable, it also runs the C++ step on one
thread and prints the ratio.

  /usr/bin/python3 tools/training/bench_torch_step.py \
      [--bench build/benchmarks/nvx30d_benchmarks] [--batch 16] [--window 2048]
"""

import argparse
import json
import subprocess
import time

import torch


def torch_rate(batch, window, threads, seconds):
    torch.set_num_threads(threads)
    torch.manual_seed(1)
    lstm = torch.nn.LSTM(1, 40, batch_first=True)
    lin = torch.nn.Linear(40, 1)
    params = list(lstm.parameters()) + list(lin.parameters())
    t = torch.arange(window * 8, dtype=torch.float32)
    x_all = (0.3 * torch.sin(0.031 * t)).repeat(batch, 1).unsqueeze(-1)
    y_all = 0.7 * torch.tanh(1.5 * x_all)
    state = None
    steps = 0
    start_time = time.perf_counter()
    while True:
        for w in range(8):
            x = x_all[:, w * window:(w + 1) * window]
            target = y_all[:, w * window:(w + 1) * window]
            if state is not None:
                state = (state[0].detach(), state[1].detach())
            out, state = lstm(x, state)
            y = lin(out) + x
            e = (y[:, 1:] - 0.85 * y[:, :-1]) - (target[:, 1:] - 0.85 * target[:, :-1])
            tp = target[:, 1:] - 0.85 * target[:, :-1]
            loss = (e ** 2).sum() / ((tp ** 2).sum() + 1e-8)
            for p in params:
                p.grad = None
            loss.backward()
            steps += 1
        elapsed = time.perf_counter() - start_time
        if elapsed > seconds:
            return steps * batch * window / elapsed


def cpp_rate(bench, batch):
    result = subprocess.run(
        [bench, f"--benchmark_filter=trainerStep/batch:{batch}/threads:1/",
         "--benchmark_format=json", "--benchmark_min_time=2"],
        check=True, capture_output=True, text=True)
    runs = json.loads(result.stdout)["benchmarks"]
    return runs[0]["sample_steps_per_s_per_core"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", help="path of nvx30d_benchmarks")
    parser.add_argument("--batch", type=int, default=16, choices=[8, 16])
    parser.add_argument("--window", type=int, default=2048)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    default_threads = torch.get_num_threads()
    one = torch_rate(args.batch, args.window, 1, args.seconds)
    print(f"pytorch, 1 thread: {one:.4g} sample-steps/s per core")
    many = torch_rate(args.batch, args.window, default_threads, args.seconds)
    print(f"pytorch, {default_threads} threads: {many:.4g} sample-steps/s "
          f"({many / default_threads:.4g} per core)")
    if args.bench:
        cpp = cpp_rate(args.bench, args.batch)
        print(f"nvx30d trainer, 1 thread: {cpp:.4g} sample-steps/s per core")
        print(f"ratio per core: {cpp / one:.1f} (against torch on 1 thread), "
              f"{cpp / (many / default_threads):.1f} (against torch on {default_threads} threads)")


if __name__ == "__main__":
    main()
