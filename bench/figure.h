#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace VOSK::Tunvex::bench {

template <class Work>
double Milliseconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

inline double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.at(samples.size() / 2);
}

// One line: the name, ours, the reference measured in the same run, and last the ratio.
inline void PrintFigure(const char* name, double ours, double reference, const char* unit) {
  printf("%-24s %10.2f %-4s %10.2f %-4s %6.2f\n", name, ours, unit, reference, unit,
         ours / reference);
  fflush(stdout);
}

}  // namespace VOSK::Tunvex::bench
