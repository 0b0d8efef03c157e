// Prints the report of a plug-in: report-host LIBRARY INTERVAL START_MS END_MS

#include <iostream>

#include <json/writer.h>

#include "platform/trafficreport/report_plugin.h"

int main(int argc, char** argv) {
  using namespace vosk::trafficreport;
  if (argc != 5) return 2;
  try {
    const ReportPlugin::Generator generator = ReportPlugin(argv[1]).CreateGenerator();
    // The times are unsigned milliseconds and the interval is the enum's number, not its name.
    // Text that is no number makes stoull or stoi throw, which ends in exit code 1, while a wrong
    // argument count gives 2.
    generator->Execute({.start = std::stoull(argv[3]),
                        .end = std::stoull(argv[4]),
                        .interval = static_cast<ReportIntervalType>(std::stoi(argv[2]))});
    std::cout << generator->Get()->document << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
