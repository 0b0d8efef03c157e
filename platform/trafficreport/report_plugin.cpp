#include "platform/trafficreport/report_plugin.h"

#include <dlfcn.h>

#include "platform/base/owner.h"

namespace vosk::trafficreport {
namespace {

template <class Function>
void Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) throw ReportException(std::string("Not a report plug-in: no ") + name);
}

}  // namespace

ReportPlugin::ReportPlugin(const std::string& library) {
  const Owner<void, dlclose> handle(dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE));
  if (!handle) throw ReportException(dlerror());
  Resolve(handle.get(), "CreateDataGenerator", create_);
  Resolve(handle.get(), "DestroyDataGenerator", destroy_);
}

}  // namespace vosk::trafficreport
