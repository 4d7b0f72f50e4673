# Shared rules for the project's own targets: warnings as errors for our code, the sanitizers
# of the test build, and whole-archive linking so that objects which only register themselves
# before main (global variables, commands, factories) are never dropped by the linker.

set(LAUNCHER_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
# A destroyed reference-counted object keeps its counts readable until its last weak holder
# goes; stores to it around the destructor must not be optimised away.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND LAUNCHER_WARNINGS -fno-lifetime-dse)
  # An inner name that hides an outer one (a member, a parameter, an enclosing local) is how
  # a value meant for one ends up in the other.
  list(APPEND LAUNCHER_WARNINGS -Wshadow)
endif()

set(LAUNCHER_SANITIZER_FLAGS "")
if(LAUNCHER_FUZZ)
  # Every library is instrumented for coverage, so the fuzzer sees the parsers it drives.
  set(LAUNCHER_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined
                               -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(LAUNCHER_SANITIZE)
  set(LAUNCHER_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                               -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(LAUNCHER_TSAN)
  # Boost.Asio uses fences that the sanitizer cannot model; GCC only warns about them.
  set(LAUNCHER_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# Our copies of inline functions (libstdc++'s among them) stay inside our programs: exported,
# they would take the place of the web engine's own copies, which it calls through its symbol
# table. The sanitized build instruments ours to check the dynamic type of every object they
# are called on, and the engine's objects carry no type information: its shared_ptr releases
# would end the program on a false report.
set(LAUNCHER_VISIBILITY -fvisibility-inlines-hidden)

function(launcher_compile_options target)
  target_compile_options(${target} PRIVATE ${LAUNCHER_WARNINGS} ${LAUNCHER_VISIBILITY}
                                           ${LAUNCHER_SANITIZER_FLAGS})
endfunction()

# launcher_library(<name> [DEPS internal...] [EXTERNAL external...])
# One static library per source folder; its sources are every .cpp below the folder that
# calls it (sub-folders of their own library call this themselves and are excluded).
function(launcher_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTERNAL;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT sources)
    message(STATUS "library ${name} has no sources yet")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  launcher_compile_options(${name})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
  endforeach()
  if(ARG_EXTERNAL)
    target_link_libraries(${name} PUBLIC ${ARG_EXTERNAL})
  endif()
  set_property(GLOBAL APPEND PROPERTY LAUNCHER_ALL_LIBS ${name})
  set_property(GLOBAL APPEND PROPERTY LAUNCHER_LINKED_LIBS ${ARG_DEPS})
endfunction()

# The libraries no other library depends on: linking these brings in all the rest once.
function(launcher_top_libraries out)
  get_property(all GLOBAL PROPERTY LAUNCHER_ALL_LIBS)
  get_property(linked GLOBAL PROPERTY LAUNCHER_LINKED_LIBS)
  set(top "")
  foreach(lib IN LISTS all)
    if(NOT lib IN_LIST linked)
      list(APPEND top ${lib})
    endif()
  endforeach()
  set(${out} ${top} PARENT_SCOPE)
endfunction()

# launcher_link(<target> libs...): link our libraries whole into an executable.
function(launcher_link target)
  foreach(dep IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
  endforeach()
endfunction()

# launcher_keep_symbols_inside(<imported target>): drops the -Wl,--export-dynamic that the web
# engine's pkg-config entry brings (through gmodule, for GtkBuilder to find signal handlers by
# name; we use none). A program exporting all its symbols offers its copies of libstdc++'s
# templates to every library and module it loads, in place of their own.
function(launcher_keep_symbols_inside target)
  get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endfunction()
