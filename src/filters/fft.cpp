#include "filters/fft.h"

#include <fftw3.h>

namespace {

fftw_complex* as_complex(double* p)
{
    return reinterpret_cast<fftw_complex*>(p);
}

}  // namespace

double* fft_alloc_real(size_t count)
{
    return fftw_alloc_real(count);
}

double* fft_alloc_complex(size_t count)
{
    return reinterpret_cast<double*>(fftw_alloc_complex(count));
}

void fft_free_array(double* p)
{
    if (p)
        fftw_free(p);
}

bool real_fft_init(RealFft& t, size_t n)
{
    if (t.n == n && t.forward_plan && t.inverse_plan)
        return true;
    real_fft_free(t);
    if (n < 2 || n > static_cast<size_t>(1) << 30)
        return false;
    // FFTW_ESTIMATE plans without touching the arrays; they only lend their alignment
    double* x = fft_alloc_real(n);
    double* s = fft_alloc_complex(n / 2 + 1);
    const int size = static_cast<int>(n);
    if (x && s) {
        t.forward_plan = fftw_plan_dft_r2c_1d(size, x, as_complex(s), FFTW_ESTIMATE);
        t.inverse_plan = fftw_plan_dft_c2r_1d(size, as_complex(s), x, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    fft_free_array(x);
    fft_free_array(s);
    if (!t.forward_plan || !t.inverse_plan) {
        real_fft_free(t);
        return false;
    }
    t.n = n;
    return true;
}

void real_fft_forward(const RealFft& t, double* x, double* spectrum)
{
    fftw_execute_dft_r2c(t.forward_plan, x, as_complex(spectrum));
}

void real_fft_inverse(const RealFft& t, double* spectrum, double* x)
{
    fftw_execute_dft_c2r(t.inverse_plan, as_complex(spectrum), x);
}

void real_fft_free(RealFft& t)
{
    if (t.forward_plan)
        fftw_destroy_plan(t.forward_plan);
    if (t.inverse_plan)
        fftw_destroy_plan(t.inverse_plan);
    t = RealFft{};
}
