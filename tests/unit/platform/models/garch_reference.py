"""An independent fit of the bivariate GARCH(1,1) CCC and DCC(1,1) hedge ratios with
scipy, from the definitions (Bollerslev 1990, Engle 2002, Kroner & Sultan 1993):

  eps_t = r_t - mean(r), sigma2_0 = mean(eps^2),
  sigma2_t = omega + alpha eps_{t-1}^2 + beta sigma2_{t-1},
  L = -1/2 sum(log(2 pi) + log sigma2_t + eps_t^2 / sigma2_t);
  z_t = eps_t / sigma_t, Qbar = mean(z_t z_t'), Q_0 = Qbar,
  Q_t = (1 - a - b) Qbar + a z_{t-1} z_{t-1}' + b Q_{t-1}, rho_t = q12 / sqrt(q11 q22),
  L_C = -1/2 sum(log(1 - rho^2) + (z1^2 + z2^2 - 2 rho z1 z2) / (1 - rho^2) - z1^2 - z2^2);
  CCC: rho = sum(z1 z2) / sqrt(sum(z1^2) sum(z2^2));
  h = rho_{n} sigma_s,n / sigma_f,n one day past the last.

Maximises each likelihood over (omega, alpha, beta) and (a, b) directly with SLSQP
under alpha + beta <= 0.9999 (a + b likewise), from several starting points, then
polishes the best with Nelder-Mead inside the region.

  garch_reference.py FILE   (lines "stock,hedge", most recent first; # comments)

Prints one "key value..." line per figure; every number with 17 digits. A fit whose
persistence ends on its bound has no stationary maximum: the models answer the static
ratio then ("static").
"""
import math
import sys
import warnings

import numpy as np
from scipy.optimize import minimize

BOUND = 0.9999
# SLSQP may step a hair outside the bounds and clips back: no concern here.
warnings.filterwarnings('ignore', 'Values in x were outside bounds')
# The likelihoods at these fixed parameters check the formulas without an optimiser.
FIXED_GARCH = (2e-6, 0.08, 0.90)
FIXED_DCC = (0.04, 0.93)


def read(path):
    stock, hedge = [], []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            s, h = line.split(',')
            stock.append(float(s))
            hedge.append(float(h))
    # Most recent first in the file: the recursions run oldest first.
    return np.array(stock[::-1]), np.array(hedge[::-1])


def garch_variances(eps, omega, alpha, beta):
    s2 = np.empty(len(eps) + 1)
    s2[0] = np.mean(eps ** 2)
    for t in range(1, len(eps) + 1):
        s2[t] = omega + alpha * eps[t - 1] ** 2 + beta * s2[t - 1]
    return s2  # s2[len(eps)] is the day after the last


def garch_loglik(eps, omega, alpha, beta):
    s2 = garch_variances(eps, omega, alpha, beta)[:-1]
    return -0.5 * np.sum(np.log(2 * np.pi) + np.log(s2) + eps ** 2 / s2)


def dcc_path(z1, z2, a, b):
    qbar = np.array([np.mean(z1 * z1), np.mean(z2 * z2), np.mean(z1 * z2)])
    q = qbar.copy()
    rho = np.empty(len(z1) + 1)
    for t in range(len(z1) + 1):
        rho[t] = q[2] / math.sqrt(q[0] * q[1])
        if t < len(z1):
            q = (1 - a - b) * qbar + a * np.array([z1[t] ** 2, z2[t] ** 2, z1[t] * z2[t]]) + b * q
    return rho


def dcc_loglik(z1, z2, a, b):
    rho = dcc_path(z1, z2, a, b)[:-1]
    d = 1 - rho ** 2
    return -0.5 * np.sum(np.log(d) + (z1 ** 2 + z2 ** 2 - 2 * rho * z1 * z2) / d - z1 ** 2 - z2 ** 2)


def best_of(objective, starts, bounds, constraint):
    best = None
    for x0 in starts:
        r = minimize(objective, x0, method='SLSQP', bounds=bounds,
                     constraints=[constraint], options={'ftol': 1e-15, 'maxiter': 2000})
        if best is None or r.fun < best.fun:
            best = r
    # Nelder-Mead polish; points outside the region count as infinitely bad.
    def inside(x):
        if any(x[i] < lo or x[i] > hi for i, (lo, hi) in enumerate(bounds)) or constraint['fun'](x) < 0:
            return np.inf
        return objective(x)
    r = minimize(inside, best.x, method='Nelder-Mead',
                 options={'xatol': 1e-12, 'fatol': 1e-14, 'maxiter': 20000, 'maxfev': 40000})
    return r.x if r.fun <= best.fun else best.x


def fit_garch(r):
    eps = r - np.mean(r)
    v = np.mean(eps ** 2)
    # omega in units of the sample variance keeps the search well scaled.
    def objective(x):
        ll = garch_loglik(eps, x[0] * v, x[1], x[2])
        return -ll if np.isfinite(ll) else 1e300
    starts = [(1 - ab[0] - ab[1], ab[0], ab[1])
              for ab in [(0.05, 0.90), (0.10, 0.80), (0.02, 0.95), (0.20, 0.60), (0.005, 0.99)]]
    constraint = {'type': 'ineq', 'fun': lambda x: BOUND - x[1] - x[2]}
    x = best_of(objective, starts, [(1e-6, 4.0), (0.0, 1.0), (0.0, 1.0)], constraint)
    omega, alpha, beta = x[0] * v, x[1], x[2]
    s2 = garch_variances(eps, omega, alpha, beta)
    return eps, (omega, alpha, beta), s2


def fit_dcc(z1, z2):
    def objective(x):
        ll = dcc_loglik(z1, z2, x[0], x[1])
        return -ll if np.isfinite(ll) else 1e300
    starts = [(0.05, 0.90), (0.02, 0.97), (0.10, 0.80), (0.01, 0.50), (0.005, 0.99)]
    constraint = {'type': 'ineq', 'fun': lambda x: BOUND - x[0] - x[1]}
    return best_of(objective, starts, [(0.0, 1.0), (0.0, 1.0)], constraint)


def on_bound(persistence):
    return 1 if persistence >= BOUND - 1e-6 else 0


def show(key, *values):
    print(key, ' '.join('%.17g' % v for v in values))


def main():
    stock, hedge = read(sys.argv[1])

    # The likelihoods at fixed parameters.
    es, ef = stock - np.mean(stock), hedge - np.mean(hedge)
    show('fixed_garch', garch_loglik(es, *FIXED_GARCH), garch_loglik(ef, *FIXED_GARCH))
    zs = es / np.sqrt(garch_variances(es, *FIXED_GARCH)[:-1])
    zf = ef / np.sqrt(garch_variances(ef, *FIXED_GARCH)[:-1])
    show('fixed_dcc', dcc_loglik(zs, zf, *FIXED_DCC))

    # The fits.
    eps_s, ps, s2s = fit_garch(stock)
    eps_f, pf, s2f = fit_garch(hedge)
    # The last figure: 1 when alpha + beta ends on its bound (no stationary maximum).
    show('stock', *ps, garch_loglik(eps_s, *ps), s2s[-1], on_bound(ps[1] + ps[2]))
    show('hedge', *pf, garch_loglik(eps_f, *pf), s2f[-1], on_bound(pf[1] + pf[2]))
    z1 = eps_s / np.sqrt(s2s[:-1])
    z2 = eps_f / np.sqrt(s2f[:-1])
    ratio_scale = math.sqrt(s2s[-1] / s2f[-1])

    rho = np.sum(z1 * z2) / math.sqrt(np.sum(z1 * z1) * np.sum(z2 * z2))
    show('ccc', rho, rho * ratio_scale)

    a, b = fit_dcc(z1, z2)
    rho_next = dcc_path(z1, z2, a, b)[-1]
    # a + b on its bound matters only when a > 0: with a = 0, Q_t = Qbar whatever b is.
    show('dcc', a, b, dcc_loglik(z1, z2, a, b), rho_next, rho_next * ratio_scale,
         on_bound(a + b) if a > 1e-6 else 0)

    # The static minimum-variance ratio, the fallback.
    show('static', np.cov(stock, hedge)[0, 1] / np.var(hedge, ddof=1))


if __name__ == '__main__':
    main()
