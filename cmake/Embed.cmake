# elvast_embed_files(<target> NAME <function> DIR <folder> [COMPRESS] [SCRIPT_HASHES]
#                    [FILES <relative path>...])
#
# Embeds every file under <folder> into <target> as constant data: a generated
# source defines `const elvast::EmbeddedFileTable& elvast::embedded::<function>()`
# (declared by the caller; the type is in config/embedded_files.h), keyed by
# "/" and the file's path inside the folder. COMPRESS stores each file
# brotli-compressed; SCRIPT_HASHES adds the SHA-256 hash sources of the
# scripts that the pages' security policy lists. The files are read at build
# time only; adding or removing one re-runs the configure step. FILES names
# the files instead, for a folder that a build step writes (each must be an
# output of a custom command of the same folder).
add_executable(elvast_embed_files_tool ${CMAKE_CURRENT_LIST_DIR}/embed/embed_files.cpp)
target_compile_options(elvast_embed_files_tool PRIVATE -Wall -Wextra -Werror)
target_link_libraries(elvast_embed_files_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
set_target_properties(elvast_embed_files_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

function(elvast_embed_files target)
  cmake_parse_arguments(ARG "COMPRESS;SCRIPT_HASHES" "NAME;DIR" "FILES" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_DIR)
    message(FATAL_ERROR "elvast_embed_files needs NAME and DIR")
  endif()
  if(ARG_FILES)
    set(found ${ARG_FILES})
  else()
    file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${ARG_DIR} ${ARG_DIR}/*)
  endif()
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
  # A table is constant data over one small header: loading the target's
  # precompiled header cost it four to five times its own compile.
  set_source_files_properties(${output} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# elvast_embed_staged(<target> NAME <function> DIR <folder> [SHELL] [COMPRESS] [SCRIPT_HASHES])
#
# Embeds a front-end folder as the program serves it: the files served as
# they stand, and the modules that scripts/frontend/stage.mjs bundles from
# their sources (with the pinned packages of scripts/frontend, installed by
# scripts/install-deps.sh). SHELL stages the shell page's folder (its own
# bundle table); COMPRESS and SCRIPT_HASHES are passed to the embed step, so
# script hashes are those of the bundles as served. Nothing is fetched while
# building.
set(ELVAST_FRONTEND_TOOLS ${CMAKE_CURRENT_LIST_DIR}/../scripts/frontend)
function(elvast_embed_staged target)
  cmake_parse_arguments(ARG "SHELL;COMPRESS;SCRIPT_HASHES" "NAME;DIR" "" ${ARGN})
  set(tools ${ELVAST_FRONTEND_TOOLS})
  find_program(ELVAST_NODE node REQUIRED)
  if(NOT EXISTS ${tools}/node_modules/esbuild)
    message(FATAL_ERROR "The front-end bundler is not installed: run scripts/install-deps.sh")
  endif()
  set(tree "")
  if(ARG_SHELL)
    set(tree --shell)
  endif()
  # Adding or removing a front-end file changes what is staged.
  file(GLOB_RECURSE sources LIST_DIRECTORIES false CONFIGURE_DEPENDS ${ARG_DIR}/*)
  execute_process(COMMAND ${ELVAST_NODE} ${tools}/stage.mjs ${tree} --list ${ARG_DIR}
                  OUTPUT_VARIABLE listed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" staged "${listed}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/web_${ARG_NAME})
  set(outputs "")
  foreach(file IN LISTS staged)
    list(APPEND outputs ${out}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}
    COMMAND ${ELVAST_NODE} ${tools}/stage.mjs ${tree} ${ARG_DIR} ${out}
    DEPENDS ${sources} ${tools}/stage.mjs ${tools}/package-lock.json
    COMMENT "Bundling the front ends of ${ARG_DIR}"
    VERBATIM)
  set(flags "")
  if(ARG_COMPRESS)
    list(APPEND flags COMPRESS)
  endif()
  if(ARG_SCRIPT_HASHES)
    list(APPEND flags SCRIPT_HASHES)
  endif()
  elvast_embed_files(${target} NAME ${ARG_NAME} DIR ${out} ${flags} FILES ${staged})
endfunction()

# elvast_embed_web(<target> NAME <function>): the front ends of web/.
function(elvast_embed_web target)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  elvast_embed_staged(${target} NAME ${ARG_NAME} DIR ${PROJECT_SOURCE_DIR}/web)
endfunction()
