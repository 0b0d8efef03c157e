# How every library and program of the project is compiled and installed.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_INSTALL_RPATH ${CMAKE_INSTALL_PREFIX}/lib)
set(CMAKE_INSTALL_MESSAGE NEVER)

add_compile_options(-Wall -Wextra -Werror -Wshadow -Wno-missing-field-initializers -fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)
# Clang leaves the sanitizers' symbols for the program to supply.
if(NOT TUNVEX_FUZZ)
  add_link_options(LINKER:--no-undefined)
endif()

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

# Sets `out` to the sources in the given folders.
function(tunvex_sources out)
  list(TRANSFORM ARGN APPEND /*.cpp OUTPUT_VARIABLE patterns)
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# An installed shared library, made of whole folders. Their headers are installed under HEADERS.
function(tunvex_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" HEADERS "FOLDERS;PUBLIC;PRIVATE")
  tunvex_sources(sources ${arg_FOLDERS})
  add_library(${name} SHARED ${sources})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:include/tunvex>)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  install(TARGETS ${name} EXPORT Tunvex LIBRARY DESTINATION lib)
  install(DIRECTORY ${arg_FOLDERS} DESTINATION include/${arg_HEADERS} FILES_MATCHING PATTERN *.h)
  set_property(GLOBAL APPEND PROPERTY TUNVEX_INSTALLED_TARGETS ${name})
endfunction()

# An installed program.
function(tunvex_program name destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LINK")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  install(TARGETS ${name} RUNTIME DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY TUNVEX_INSTALLED_TARGETS ${name})
endfunction()
