"""The default instrument at two wavelengths in one process: the total detector bank maps
side by side and their ratio, saved as a figure (the first argument, or
two_wavelengths.png).

    PYTHONPATH=build/release/python python3 examples/two_wavelengths.py
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import kolvane  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "two_wavelengths.png"
runs = {lam: kolvane.run(ncount=1e5, seed=1, beam_wavelength_Angs=lam, progress=False)
        for lam in (2.0, 4.0)}
fig, axes = plt.subplots(1, 3, figsize=(16, 4.5))
for ax, (lam, r) in zip(axes, runs.items()):
    bank = r["M_total"].to_xarray()
    bank.where(bank > 0).plot(ax=ax, norm=matplotlib.colors.LogNorm(), add_colorbar=True)
    ax.set_title("M_total, %g Angs: I = %.3g" % (lam, bank.attrs["total_intensity"]))
    print("lambda=%g Angs: total bank intensity %g" % (lam, r["M_total"].signal.sum()))
# Summed over time, the two angle profiles and their ratio.
a, b = (runs[lam]["M_total"].to_xarray().sum(dim=runs[lam]["M_total"].axes[0].name)
        for lam in (2.0, 4.0))
with np.errstate(divide="ignore", invalid="ignore"):
    axes[2].semilogy(a[a.dims[0]], b.values / a.values, ".")
axes[2].set_xlabel("%s [%s]" % (a[a.dims[0]].attrs["long_name"], a[a.dims[0]].attrs["units"]))
axes[2].set_ylabel("intensity at 4 Angs / at 2 Angs")
fig.tight_layout()
fig.savefig(out, dpi=80)
print("figure:", out)
