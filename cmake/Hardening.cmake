# Every program is built the way Debian builds its packages: a stack
# protector, _FORTIFY_SOURCE=2 (when optimising, and not under a sanitizer,
# which checks the same calls its own way and clashes with it), control-flow
# protection where the compiler has it, position-independent executables, and
# full RELRO (relocations read-only once loaded, every symbol bound at start).
# tests/hardening reads the built programs to prove it.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES C CXX)

check_cxx_compiler_flag(-fstack-protector-strong WALLET_HAVE_STACK_PROTECTOR)
if(WALLET_HAVE_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
endif()

check_cxx_compiler_flag(-fcf-protection WALLET_HAVE_CF_PROTECTION)
if(WALLET_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

# A compiler that defines its own level first is overruled, not warned about.
if(NOT WALLET_SANITIZE)
  set(WALLET_FORTIFY "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${WALLET_FORTIFY}:-U_FORTIFY_SOURCE>" "$<${WALLET_FORTIFY}:-D_FORTIFY_SOURCE=2>")
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" WALLET_HAVE_FULL_RELRO)
if(WALLET_HAVE_FULL_RELRO)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
