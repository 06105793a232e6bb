# Copies a JSON document that must be an object into the bundle's resources:
#   cmake -DIN=<file> -DOUT=<file> -P ship_json_object.cmake
# Anything else (unreadable, not JSON, not an object) fails the build.
file(READ "${IN}" text)
string(JSON type ERROR_VARIABLE problem TYPE "${text}")
if(problem OR NOT type STREQUAL "OBJECT")
  message(FATAL_ERROR "${IN} is not a JSON object: ${problem}")
endif()
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${IN}" "${OUT}.part")
file(RENAME "${OUT}.part" "${OUT}")
