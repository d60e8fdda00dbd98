# nlohmann/json.hpp defines two string literal operators, `_json` and
# `_json_pointer`, as inline functions whose bodies call the parser. g++
# instantiates everything such a body names at the end of every translation
# unit that includes the header, used or not, and a precompiled header keeps
# none of those instantiations: each compile spent about two CPU seconds on
# a parser for `const char*` that nothing calls. The program writes no JSON
# literals, so the build reads a copy of the header in which the two
# operators are declared but not defined: a program that uses one fails to
# link.
#
# The copy lies in the build folder and comes before the system's header
# for every target that links nlohmann_json::nlohmann_json. A header whose
# operators are not written as expected is used as it is.
function(elvast_trim_json_literals)
  find_file(ELVAST_SYSTEM_JSON_HPP nlohmann/json.hpp REQUIRED)
  file(READ ${ELVAST_SYSTEM_JSON_HPP} text)
  set(trimmed "${text}")
  foreach(body
      "\n{\n    return nlohmann::json::parse(s, s + n);\n}"
      "\n{\n    return nlohmann::json::json_pointer(std::string(s, n));\n}")
    string(FIND "${trimmed}" "${body}" at)
    if(at EQUAL -1)
      message(STATUS "nlohmann/json.hpp: literal operators not as expected; using the header unchanged")
      return()
    endif()
    string(REPLACE "${body}" ";" trimmed "${trimmed}")
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/trimmed_json)
  # Rewritten only when it changes, so configuring again recompiles nothing.
  set(old "")
  if(EXISTS ${dir}/nlohmann/json.hpp)
    file(READ ${dir}/nlohmann/json.hpp old)
  endif()
  if(NOT old STREQUAL trimmed)
    file(WRITE ${dir}/nlohmann/json.hpp "${trimmed}")
  endif()
  get_target_property(includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dir};${includes}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ELVAST_SYSTEM_JSON_HPP})
endfunction()
elvast_trim_json_literals()
