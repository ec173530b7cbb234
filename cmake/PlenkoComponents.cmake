# Every header of the project is included by its path from the repository root, for example
# "plenko-core/src/mdb/device.hpp" or "plenko-topup/src/config.hpp": components hold headers of
# the same name, and the full path leaves no doubt which one is meant.
#
# A target sees the paths of its own component and of the components it links, and no others,
# so that including a header of a component that is not linked fails to compile instead of
# failing (or quietly working) at the link. Each component gets a folder in the build tree that
# holds one symbolic link, named like the component, to the component's source folder; that
# folder is the include directory the component's targets carry.

# The include directory of `component`, a folder of the repository such as "plenko-core" or
# "tools/plenko-sim", created on first use.
function(plenko_component_root component out_var)
  string(REPLACE "/" "." name "${component}")
  set(root "${PROJECT_BINARY_DIR}/component-roots/${name}")
  set(link "${root}/${component}")
  if(NOT IS_SYMLINK "${link}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${component}" "${link}" SYMBOLIC)
  endif()
  set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# plenko_component_includes(<component> <PUBLIC|PRIVATE|INTERFACE> <targets...>)
# Gives the targets the include directory of `component`: PUBLIC for libraries whose headers
# other targets include, PRIVATE for programs and tests.
function(plenko_component_includes component scope)
  plenko_component_root("${component}" root)
  foreach(target IN LISTS ARGN)
    target_include_directories(${target} ${scope} "${root}")
  endforeach()
endfunction()
