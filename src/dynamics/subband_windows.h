// The windows of the 32-band polyphase filter bank (ISO/IEC 11172-3): 512 coefficients each,
// as printed in the standard, so every second block of 64 already carries a negative sign.
#pragma once

constexpr int kSubbandWindowLength = 512;

// Analysis window C (Table C.1).
extern const double kSubbandAnalysisWindow[kSubbandWindowLength];
// Synthesis window D (Table B.3); D = 32 C.
extern const double kSubbandSynthesisWindow[kSubbandWindowLength];
