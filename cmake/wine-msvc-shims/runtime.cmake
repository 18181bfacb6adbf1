# In every program: operator new and delete, the stack cookie and the
# start-up that runs the static initializers (runtime*.cc). CMake's own
# checks link without them. A program with wmain instead of main links with
# /entry:wine_shim_wstart (TAMBRIL_WMAIN_ENTRY) after these options.
get_property(wine_shim_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT TARGET wine_msvc_runtime AND "CXX" IN_LIST wine_shim_languages
   AND NOT PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE")
  add_library(wine_msvc_runtime STATIC ${CMAKE_CURRENT_LIST_DIR}/runtime.cc
    ${CMAKE_CURRENT_LIST_DIR}/runtime_main.cc ${CMAKE_CURRENT_LIST_DIR}/runtime_wmain.cc
    ${CMAKE_CURRENT_LIST_DIR}/runtime_aligned.cc)
  link_libraries(wine_msvc_runtime)
  add_link_options(/entry:wine_shim_start)
  set(TAMBRIL_WMAIN_ENTRY /entry:wine_shim_wstart)
endif()
