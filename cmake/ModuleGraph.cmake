# elvast_write_module_graph(<file> <source folder>)
#
# Writes the module libraries' dependency graph as this configuration has
# it, for the layer check of tests/build/module_layers: one line per static
# library elvast_* whose sources lie under <source folder>, with its target,
# its folder relative to <source folder>, then the module libraries it links
# directly. The file is rewritten only when the graph changes.
#
# Uses _elvast_libraries_below from LinkedModules.cmake.
function(elvast_write_module_graph file source_dir)
  _elvast_libraries_below(${source_dir} libraries)
  list(SORT libraries)
  set(content "")
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} SOURCE_DIR)
    file(RELATIVE_PATH relative ${source_dir} ${folder})
    get_target_property(links ${library} LINK_LIBRARIES)
    set(line ${library} ${relative})
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST libraries AND NOT link IN_LIST line)
        list(APPEND line ${link})
      endif()
    endforeach()
    list(JOIN line " " line)
    string(APPEND content "${line}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
endfunction()
