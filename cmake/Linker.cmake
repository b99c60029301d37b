# lld (Debian's lld, scripts/packages/base.txt) links the sanitizer builds'
# test executables several times faster than the default ld.bfd; without it
# the default linker is used.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld CORVALA_HAVE_LLD)
if(CORVALA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
else()
  message(STATUS "lld not found: linking with the default linker (slower)")
endif()
