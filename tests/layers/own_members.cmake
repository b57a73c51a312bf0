# Fails when persist or views define a member of a class whose other members
# the core defines: such a member is declared in a core header, so the core
# cannot be used without the layer above it.  Run as
#   cmake -DNM=nm -DCORE=libcore.a -DABOVE="libpersist.a;libviews.a" -P own_members.cmake
cmake_minimum_required(VERSION 3.20)
function(engine_classes archive out)
  execute_process(COMMAND ${NM} -C --defined-only ${archive}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${NM} ${archive}: ${err}")
  endif()
  # Strong definitions only: inline members and templates of core classes
  # come out weak (W) wherever they are used.
  string(REGEX MATCHALL "\n[0-9a-f]+ [TtDdBbRr] c4_[A-Za-z0-9_]+::" found "\n${symbols}")
  set(classes)
  foreach(line ${found})
    string(REGEX REPLACE ".* (c4_[A-Za-z0-9_]+)::$" "\\1" class "${line}")
    list(APPEND classes ${class})
  endforeach()
  list(REMOVE_DUPLICATES classes)
  set(${out} ${classes} PARENT_SCOPE)
endfunction()

engine_classes(${CORE} core)
if(NOT core)
  message(FATAL_ERROR "no c4_ class members found in ${CORE}")
endif()
set(wrong)
foreach(archive ${ABOVE})
  engine_classes(${archive} above)
  foreach(class ${above})
    if(class IN_LIST core)
      get_filename_component(name ${archive} NAME)
      list(APPEND wrong "${class} (${name})")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong ", " wrong)
  message(FATAL_ERROR "core classes with members defined above the core: ${wrong}")
endif()
