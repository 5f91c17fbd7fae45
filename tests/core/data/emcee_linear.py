"""The linear problem of the sampler tests, sampled with emcee as a reference.

    emcee_linear.py DATA known SD     y = a + b t + noise of the known sd
    emcee_linear.py DATA unknown      the noise sd sampled too, prior 1/sd^2

DATA holds one "t y" pair a line. The priors are uniform on [-10, 10] for
a and b; an unknown sd is sampled as log(sd) with a flat prior, which is
the prior 1/sd^2 on the variance. Prints one line per quantity: its name,
the posterior mean and sd over the kept draws, and the effective sample
size from emcee's integrated autocorrelation time. Exits with status 77
when emcee cannot be imported.
"""
import sys

try:
    import emcee
    import numpy as np
except ImportError:
    sys.exit(77)


def main():
    data = np.loadtxt(sys.argv[1])
    t, y = data[:, 0], data[:, 1]
    known = sys.argv[2] == "known"
    sd = float(sys.argv[3]) if known else None

    # Every walker of a half at once (emcee's vectorize): theta is walkers x ndim.
    def log_prob(theta):
        a, b = theta[:, :1], theta[:, 1:2]
        inside = (np.abs(theta[:, 0]) <= 10) & (np.abs(theta[:, 1]) <= 10)
        ssr = np.sum((y - a - b * t) ** 2, axis=1)
        if known:
            lp = -0.5 * ssr / sd**2
        else:
            log_sd = theta[:, 2]
            lp = -len(y) * log_sd - 0.5 * ssr / np.exp(2 * log_sd)
        return np.where(inside, lp, -np.inf)

    ndim = 2 if known else 3
    walkers, steps, burn = 32, 3000, 500
    rng = np.random.default_rng(2024)
    start = np.column_stack([1 + 0.01 * rng.standard_normal(walkers),
                             2 + 0.01 * rng.standard_normal(walkers)])
    if not known:
        start = np.column_stack([start, np.log(0.5) + 0.01 * rng.standard_normal(walkers)])
    np.random.seed(2024)
    sampler = emcee.EnsembleSampler(walkers, ndim, log_prob, vectorize=True)
    sampler.run_mcmc(start, steps, progress=False)
    chain = sampler.get_chain(discard=burn)  # steps x walkers x ndim
    names = ["a", "b", "sd"]
    for k in range(ndim):
        draws = chain[:, :, k]
        if k == 2:
            draws = np.exp(draws)
        tau = emcee.autocorr.integrated_time(draws[:, :, None], tol=0)[0]
        ess = draws.size / tau
        print(f"{names[k]} {draws.mean():.17g} {draws.std(ddof=1):.17g} {ess:.17g}")


main()
