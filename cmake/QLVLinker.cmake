# qlv_test_linker(): the programs of the calling folder and below link
# through QLV_LINKER (lld where the compiler finds it; empty: the compiler's
# own), for the builds whose speed nobody measures: the sanitized tests and
# the fuzz targets. Their large programs link in half the time of ld.bfd.
# A build for the benchmarks keeps the default linker that lays out the
# code they time.
include(CheckLinkerFlag)

macro(qlv_test_linker)
  set(QLV_LINKER lld CACHE STRING "Linker (-fuse-ld=) of the sanitized and fuzz builds; empty: the compiler's own")
  if(QLV_LINKER)
    check_linker_flag(CXX "-fuse-ld=${QLV_LINKER}" QLV_LINKER_${QLV_LINKER}_WORKS)
    if(QLV_LINKER_${QLV_LINKER}_WORKS)
      add_link_options("-fuse-ld=${QLV_LINKER}")
    endif()
  endif()
endmacro()
