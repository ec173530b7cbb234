# cmake -DOBJCOPY=... -DREADELF=... -DINPUT=<program> -DSTRIPPED=<file> -DDEBUG_DIR=<dir> -P PlenkoSplitDebug.cmake
#
# Splits a program as Debian packages ship it: STRIPPED is the program without symbols or debug
# information, and DEBUG_DIR/.build-id/<xx>/<rest>.debug holds its debug information, where the
# debugger looks it up by the program's build id. DEBUG_DIR is emptied first, so that it never
# holds the symbols of an older build.
foreach(variable OBJCOPY READELF INPUT STRIPPED DEBUG_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "PlenkoSplitDebug: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -n "${INPUT}" OUTPUT_VARIABLE notes RESULT_VARIABLE status
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "PlenkoSplitDebug: ${INPUT} has no build id")
endif()
set(debug_file "${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")

file(REMOVE_RECURSE "${DEBUG_DIR}")
get_filename_component(debug_parent "${debug_file}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_parent}")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug --compress-debug-sections "${INPUT}" "${debug_file}"
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND "${OBJCOPY}" --strip-all --remove-section=.comment "${INPUT}" "${STRIPPED}"
                COMMAND_ERROR_IS_FATAL ANY)
