#include "filters/fft.h"

#include <fftw3.h>

#include <cstdlib>
#include <utility>

namespace {

// Memory the planner of a transform of n points is given room for: its twiddle factors and
// buffers take a few doubles a point.
constexpr size_t kPlannerRoomPerPoint = 8 * sizeof(double);
constexpr size_t kPlannerRoom = size_t{1} << 20;

fftw_complex* as_complex(double* p)
{
    return reinterpret_cast<fftw_complex*>(p);
}

}  // namespace

FftArray FftArray::real(size_t count)
{
    return FftArray(fftw_alloc_real(count));
}

FftArray FftArray::complex(size_t count)
{
    return FftArray(reinterpret_cast<double*>(fftw_alloc_complex(count)));
}

FftArray::FftArray(FftArray&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}

FftArray& FftArray::operator=(FftArray&& other) noexcept
{
    if (this != &other) {
        if (p_)
            fftw_free(p_);
        p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
}

FftArray::~FftArray()
{
    if (p_)
        fftw_free(p_);
}

RealFft::RealFft(RealFft&& other) noexcept
    : n_(std::exchange(other.n_, 0)),
      forward_plan_(std::exchange(other.forward_plan_, nullptr)),
      inverse_plan_(std::exchange(other.inverse_plan_, nullptr))
{
}

RealFft& RealFft::operator=(RealFft&& other) noexcept
{
    if (this != &other) {
        release();
        n_ = std::exchange(other.n_, 0);
        forward_plan_ = std::exchange(other.forward_plan_, nullptr);
        inverse_plan_ = std::exchange(other.inverse_plan_, nullptr);
    }
    return *this;
}

RealFft::~RealFft()
{
    release();
}

bool RealFft::init(size_t n)
{
    if (n_ == n && forward_plan_ && inverse_plan_)
        return true;
    release();
    if (n < 2 || n > static_cast<size_t>(1) << 30)
        return false;
    // FFTW_ESTIMATE plans without touching the arrays; they only lend their alignment
    const FftArray x = FftArray::real(n);
    const FftArray s = FftArray::complex(n / 2 + 1);
    const int size = static_cast<int>(n);
    // FFTW's planner ends the process when its own allocations fail: room for its tables is
    // made sure of first (held a moment, then given back for them)
    void* room = x && s ? std::malloc(kPlannerRoomPerPoint * n + kPlannerRoom) : nullptr;
    std::free(room);
    if (room) {
        forward_plan_ = fftw_plan_dft_r2c_1d(size, x.data(), as_complex(s.data()), FFTW_ESTIMATE);
        inverse_plan_ = fftw_plan_dft_c2r_1d(size, as_complex(s.data()), x.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (!forward_plan_ || !inverse_plan_) {
        release();
        return false;
    }
    n_ = n;
    return true;
}

void RealFft::forward(double* x, double* spectrum) const
{
    fftw_execute_dft_r2c(forward_plan_, x, as_complex(spectrum));
}

void RealFft::inverse(double* spectrum, double* x) const
{
    fftw_execute_dft_c2r(inverse_plan_, as_complex(spectrum), x);
}

void RealFft::release()
{
    if (forward_plan_)
        fftw_destroy_plan(forward_plan_);
    if (inverse_plan_)
        fftw_destroy_plan(inverse_plan_);
    forward_plan_ = inverse_plan_ = nullptr;
    n_ = 0;
}
