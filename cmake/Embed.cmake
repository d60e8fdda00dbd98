# elvast_embed_files(<target> NAME <function> DIR <folder> [COMPRESS] [SCRIPT_HASHES])
#
# Embeds every file under <folder> into <target> as constant data: a generated
# source defines `const elvast::EmbeddedFileTable& elvast::embedded::<function>()`
# (declared by the caller; the type is in config/embedded_files.h), keyed by
# "/" and the file's path inside the folder. COMPRESS stores each file
# brotli-compressed; SCRIPT_HASHES adds the SHA-256 hash sources of the
# scripts that the pages' security policy lists. The files are read at build
# time only; adding or removing one re-runs the configure step.
add_executable(elvast_embed_files_tool ${CMAKE_CURRENT_LIST_DIR}/embed/embed_files.cpp)
target_compile_options(elvast_embed_files_tool PRIVATE -Wall -Wextra -Werror)
target_link_libraries(elvast_embed_files_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
set_target_properties(elvast_embed_files_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

function(elvast_embed_files target)
  cmake_parse_arguments(ARG "COMPRESS;SCRIPT_HASHES" "NAME;DIR" "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_DIR)
    message(FATAL_ERROR "elvast_embed_files needs NAME and DIR")
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${ARG_DIR} ${ARG_DIR}/*)
  set(files "")
  set(inputs "")
  foreach(file IN LISTS found)
    # Hidden files (editor and system leftovers) are never part of a front end.
    if(NOT file MATCHES "(^|/)\\.")
      list(APPEND files ${file})
      list(APPEND inputs ${ARG_DIR}/${file})
    endif()
  endforeach()
  set(flags "")
  if(ARG_COMPRESS)
    list(APPEND flags --compress)
  endif()
  if(ARG_SCRIPT_HASHES)
    list(APPEND flags --script-hashes)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_NAME}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND elvast_embed_files_tool --output ${output} --name ${ARG_NAME} --root ${ARG_DIR} ${flags} ${files}
    DEPENDS elvast_embed_files_tool ${inputs}
    COMMENT "Embedding ${ARG_DIR} as ${ARG_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
