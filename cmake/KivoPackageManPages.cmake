# Run by CPack between staging the packages' files and building the packages: Debian ships
# manual pages compressed with gzip -9n (no name or time stamp in the file, so the same page
# always gives the same bytes).
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER _pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(_page ${_pages})
  execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "gzip of ${_page} failed")
  endif()
endforeach()
