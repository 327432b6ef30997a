# Flags for the plug-in's own code. The DSP is specified operation by operation in single
# precision, so no contraction into fused multiply-adds and no fast-math, and no -march=native
# so that every machine computes the same bits.
add_library(sorv_own_code_flags INTERFACE)
target_compile_options(sorv_own_code_flags INTERFACE -ffp-contract=off -fno-fast-math)
target_link_libraries(sorv_own_code_flags INTERFACE juce::juce_recommended_warning_flags)

# JUCE's code gets the same floating-point contract (the oversampler is part of the sound).
add_compile_options(-ffp-contract=off)
