# Every module library of the program is either linked into it or listed as
# pending with the reason it is not yet: a module that is built and tested but
# reached by nothing would otherwise go unnoticed.
#
#   elvast_pending_module(<target> "<why it is not linked yet>")
#   elvast_check_linked_modules(<program> <source folder>)
#
# The check looks at every static library named elvast_* whose sources lie
# under <source folder>, follows the link libraries of <program> through every
# target they name, and stops the configuration with the list of libraries
# that are neither reached nor pending. A pending library that the program
# does link is an error too, so the list never outlives its reason.

function(elvast_pending_module target reason)
  if(reason STREQUAL "")
    message(FATAL_ERROR "elvast_pending_module(${target}) needs the reason the module is not linked yet.")
  endif()
  set_property(GLOBAL APPEND PROPERTY ELVAST_PENDING_MODULES ${target})
  set_property(GLOBAL PROPERTY ELVAST_PENDING_REASON_${target} "${reason}")
endfunction()

# The static libraries defined in `dir` and every folder below it.
function(_elvast_libraries_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND target MATCHES "^elvast_")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _elvast_libraries_below(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets `program` links, directly or through the libraries it links.
function(_elvast_linked_closure program out)
  set(seen)
  set(queue ${program})
  while(queue)
    list(POP_FRONT queue target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(values ${target} ${property})
      if(values)
        list(APPEND links ${values})
      endif()
    endforeach()
    foreach(link IN LISTS links)
      # A static library's private links come as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(elvast_check_linked_modules program source_dir)
  _elvast_libraries_below(${source_dir} libraries)
  _elvast_linked_closure(${program} linked)
  get_property(pending GLOBAL PROPERTY ELVAST_PENDING_MODULES)
  set(problems)
  foreach(library IN LISTS libraries)
    if(library IN_LIST linked AND library IN_LIST pending)
      list(APPEND problems "  ${library} is linked into ${program} but still listed as pending")
    elseif(NOT library IN_LIST linked AND NOT library IN_LIST pending)
      list(APPEND problems "  ${library} is neither linked into ${program} nor listed as pending")
    endif()
  endforeach()
  foreach(library IN LISTS pending)
    if(NOT library IN_LIST libraries)
      list(APPEND problems "  ${library} is listed as pending but no such module library exists")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Module libraries out of step with ${program}:\n${text}\n"
                        "Link each into the program, or list it with elvast_pending_module(<library> \"<reason>\").")
  endif()
endfunction()
