# Warnings for our own code only (third-party headers come in as SYSTEM).
function(suite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
