function(corvala_warnings target)
  target_compile_options(${target} INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-interference-size>
    # A unit that cannot reuse the precompiled header would parse every heavy
    # header again, silently but for this warning: make it stop the build.
    $<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    # GCC warns at every use of std::atomic_thread_fence under ThreadSanitizer,
    # which cannot model fences. The uses are in library headers (asio's fenced
    # blocks, libstdc++), not in our code, and TSan still sees the atomics
    # around them; the warning would repeat for every unit including them.
    target_compile_options(${target} INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-tsan>)
  endif()
endfunction()
