# Warnings are errors in every build. Third-party code (GoogleTest) is built
# with its own flags; these apply to targets made by vellum_warnings().
set(VELLUM_WARNING_FLAGS
  -Wall -Wextra -Werror -Wshadow -Wcast-align -Wformat=2 -Wundef
  -Wnon-virtual-dtor -Wold-style-cast -Wno-missing-field-initializers)

function(vellum_warnings target)
  target_compile_options(${target} PRIVATE ${VELLUM_WARNING_FLAGS})
endfunction()
