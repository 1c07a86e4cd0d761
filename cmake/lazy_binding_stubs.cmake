# Writes the x86-64 assembly of the on-demand binding for one shared library:
#   cmake -DLIBRARY=<real .so> -DOUTPUT=<file.S> -DREADELF=<readelf> -DNM=<nm> -P lazy_binding_stubs.cmake
#
# Every function the library exports becomes a hidden symbol of the same name
# that jumps through a slot of its own. An empty slot is filled on the first
# call by quorvel_lazy_bind (src/platform/lazy_library.h), which opens the
# library by its soname and looks the function up; later calls cost one load
# and one indirect jump. Only functions are written: a reference to the
# library's data (variables, vtables, typeinfo) finds no definition and fails
# the link, since such an address cannot wait for the library to be opened.
foreach(required LIBRARY OUTPUT READELF NM)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "lazy_binding_stubs.cmake needs -D${required}=...")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d --wide ${LIBRARY}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "Cannot read the dynamic section of ${LIBRARY}: ${error}")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
  message(FATAL_ERROR "${LIBRARY} names no soname to open it by")
endif()
set(soname ${CMAKE_MATCH_1})

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE exported RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "Cannot list the symbols of ${LIBRARY}: ${error}")
endif()

# Strong functions (T) and indirect functions (i). Weak ones (W) are inline
# and template code that our own objects carry as well; a strong stub would
# win over our copy and open the library for, say, a std::vector method.
string(REGEX MATCHALL "[0-9a-fA-F]+ [Ti] [A-Za-z_][A-Za-z0-9_.$]*" lines "${exported}")
# Whole lists at once: a variable grown a line at a time is copied whole at
# each step, which for Tesseract's four thousand functions takes half a minute.
string(REGEX REPLACE "[0-9a-fA-F]+ [Ti] " "" names "${lines}")
list(FILTER names EXCLUDE REGEX "^(_init|_fini)$")
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports no functions")
endif()

string(MAKE_C_IDENTIFIER "${soname}" tag)
set(text "/* On-demand binding of ${soname}: written by cmake/lazy_binding_stubs.cmake. */\n")
string(APPEND text "    .section .note.GNU-stack,\"\",@progbits\n")
string(APPEND text "    .section .rodata\n")
string(APPEND text ".Lsoname: .asciz \"${soname}\"\n")
set(offsets "")
set(strings "")
set(stubs "")
set(offset 0)
set(index 0)
# Each function's lines go to small pieces first, moved to the whole texts
# every 64 functions (see above).
set(piece_strings "")
set(piece_offsets "")
set(piece_stubs "")
foreach(name IN LISTS names)
  string(APPEND piece_strings "    .asciz \"${name}\"\n")
  string(APPEND piece_offsets "    .long ${offset}\n")
  string(LENGTH "${name}" length)
  math(EXPR offset "${offset} + ${length} + 1")
  string(APPEND piece_stubs
    "    .globl ${name}\n"
    "    .hidden ${name}\n"
    "    .type ${name}, @function\n"
    "${name}:\n"
    "    movq .Lslots+${index}*8(%rip), %r11\n"
    "    testq %r11, %r11\n"
    "    jz 1f\n"
    "    jmp *%r11\n"
    "1:  movl $${index}, %r11d\n"
    "    jmp .Lbind\n"
    "    .size ${name}, .-${name}\n")
  math(EXPR index "${index} + 1")
  math(EXPR filled "${index} % 64")
  if(filled EQUAL 0 OR index EQUAL count)
    string(APPEND strings "${piece_strings}")
    string(APPEND offsets "${piece_offsets}")
    string(APPEND stubs "${piece_stubs}")
    set(piece_strings "")
    set(piece_offsets "")
    set(piece_stubs "")
  endif()
endforeach()
string(APPEND text ".Lnames:\n${strings}")
string(APPEND text "    .p2align 2\n.Loffsets:\n${offsets}")
string(APPEND text "    .bss\n    .p2align 3\n.Lslots: .zero ${count}*8\n")
# The first call of any function lands here with its index in r11. Every
# argument register (and al, the vector count of variadic calls) is kept
# across the bind, then the call continues in the library as if it had been
# made there directly, so the stub leaves no frame behind for unwinding.
string(APPEND text "    .text\n")
string(APPEND text "    .p2align 4\n.Lbind:\n"
  "    .cfi_startproc\n"
  "    pushq %rbp\n"
  "    .cfi_def_cfa_offset 16\n"
  "    .cfi_offset %rbp, -16\n"
  "    movq %rsp, %rbp\n"
  "    .cfi_def_cfa_register %rbp\n"
  "    pushq %rdi\n    pushq %rsi\n    pushq %rdx\n    pushq %rcx\n"
  "    pushq %r8\n    pushq %r9\n    pushq %rax\n    pushq %r10\n"
  "    subq $128, %rsp\n"
  "    movdqu %xmm0, 0(%rsp)\n    movdqu %xmm1, 16(%rsp)\n"
  "    movdqu %xmm2, 32(%rsp)\n    movdqu %xmm3, 48(%rsp)\n"
  "    movdqu %xmm4, 64(%rsp)\n    movdqu %xmm5, 80(%rsp)\n"
  "    movdqu %xmm6, 96(%rsp)\n    movdqu %xmm7, 112(%rsp)\n"
  "    leaq .Lsoname(%rip), %rdi\n"
  "    leaq .Loffsets(%rip), %rax\n"
  "    movl (%rax,%r11,4), %esi\n"
  "    leaq .Lnames(%rip), %rax\n"
  "    addq %rax, %rsi\n"
  "    leaq .Lslots(%rip), %rdx\n"
  "    leaq (%rdx,%r11,8), %rdx\n"
  "    call quorvel_lazy_bind\n"
  "    movq %rax, %r11\n"
  "    movdqu 0(%rsp), %xmm0\n    movdqu 16(%rsp), %xmm1\n"
  "    movdqu 32(%rsp), %xmm2\n    movdqu 48(%rsp), %xmm3\n"
  "    movdqu 64(%rsp), %xmm4\n    movdqu 80(%rsp), %xmm5\n"
  "    movdqu 96(%rsp), %xmm6\n    movdqu 112(%rsp), %xmm7\n"
  "    addq $128, %rsp\n"
  "    popq %r10\n    popq %rax\n    popq %r9\n    popq %r8\n"
  "    popq %rcx\n    popq %rdx\n    popq %rsi\n    popq %rdi\n"
  "    popq %rbp\n"
  "    .cfi_def_cfa %rsp, 8\n"
  "    jmp *%r11\n"
  "    .cfi_endproc\n")
string(APPEND text "${stubs}")

# Rewrite only on change, so a rebuild does not relink for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
