include(CMakeFindDependencyMacro)
find_dependency(Boost)
find_dependency(Threads)
if(NOT TARGET JsonCpp::JsonCpp)
  find_dependency(jsoncpp)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TunvexTargets.cmake)
