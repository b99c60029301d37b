function(corvala_warnings target)
  target_compile_options(${target} INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-interference-size>)
endfunction()
