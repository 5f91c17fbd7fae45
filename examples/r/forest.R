# The example forest from R: a 1000-year run, a Morris screening of every
# parameter, the fit to the example observations, a short calibration and a
# short Bayesian calibration with predictive bands, with figures in base
# graphics (forest.pdf, or the file given).
#
#   R_LIBS=build/r-lib Rscript examples/r/forest.R [FIGURES.pdf]

library(simvane)

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
examples <- dirname(here)
figures <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(figures)) figures <- "forest.pdf"
pdf(figures, width = 8, height = 6)

# ---------------------------------------------------------------------------
# A run: 1000 years of the forest, drivers that step up in year 300.
forest <- sv_model(file.path(examples, "forest.par"))
run <- sv_run(forest, file.path(examples, "step.drr"), start = 1, stop = 1000,
              output_step = 5)
units <- attr(run, "units")
cat("After 1000 years: vegetation C", sv_number_text(attr(run, "end_states")[["BC"]]),
    units[["BC"]], "\n")

# The time-first matrix of R's ODE solvers, for code written for them.
m <- as.matrix(run)
matplot(m[, "time"], m[, c("BC", "D1C", "D2C")], type = "l", lty = 1,
        xlab = "model time (years)", ylab = units[["BC"]],
        main = "Vegetation, coarse wood and soil organic carbon")
legend("topleft", legend = c("BC", "D1C", "D2C"), col = 1:3, lty = 1, bty = "n")

# A changed copy runs as `simvane-cli run --set` runs.
faster <- sv_run(sv_set(forest, CWto = 0.065), file.path(examples, "step.drr"), 1, 1000,
                 output_step = 5)
plot(run$time, run$NPP, type = "l", xlab = "model time (years)",
     ylab = units[["NPP"]], main = "Net primary production")
lines(faster$time, faster$NPP, col = 2)
legend("bottomright", legend = c("forest.par", "CWto = 0.065"), col = 1:2, lty = 1, bty = "n")

# ---------------------------------------------------------------------------
# Screening: Morris elementary effects of every parameter on three outputs.
study <- sv_explore(file.path(examples, "morris", "plan.json"), model = forest,
                    drivers = file.path(examples, "constant.drr"), start = 1, stop = 1000)
npp <- study$indices[study$indices$output == study$indices$output[2], ]
npp <- npp[order(npp$mu_star, decreasing = TRUE), ][1:10, ]
cat("\nThe ten parameters that move", npp$output[1], "most (Morris mu*):\n")
print(npp[c("parameter", "mu_star", "sigma")], row.names = FALSE)
plot(npp$mu_star, npp$sigma, pch = 19, xlab = "mu*", ylab = "sigma",
     main = paste("Morris screening of", npp$output[1]))
text(npp$mu_star, npp$sigma, npp$parameter, pos = 3, cex = 0.8)

# ---------------------------------------------------------------------------
# The fit to the example observations, then a short calibration of three
# parameters from them.
observations <- file.path(examples, "forest-obs.csv")
first <- sv_run(forest, file.path(examples, "constant.drr"), 1, 100)
cat("\nThe fit of forest.par:\n")
print(sv_fit(first, observations)[c("variable", "n", "bias", "rmse", "nse")], row.names = FALSE)

plan <- list(method = "bobyqa", max_evaluations = 120,
             parameters = list(CWto = list(range = c(0.01, 0.25), scale = "log"),
                               aTII = list(range = c(0.002, 0.05), scale = "log"),
                               toL = c(0.1, 1.5)))
best <- sv_calibrate(plan, model = forest, drivers = file.path(examples, "constant.drr"),
                     start = 1, stop = 100, observations = observations)
cat("\nCalibrated (the observations were made with CWto 0.065, aTII 0.008, toL 0.6):\n")
print(best$table[c("start", "best", "std_error")])
fitted <- sv_run(sv_set(forest, best$best), file.path(examples, "constant.drr"), 1, 100)

seen <- utils::read.csv(observations, comment.char = "#")
bc <- seen[seen$variable == "BC", ]
plot(bc$time, bc$value, pch = 19, xlab = "model time (years)", ylab = units[["BC"]],
     main = "Vegetation C: observations, forest.par and the calibration",
     ylim = range(bc$value, first$BC, fitted$BC))
arrows(bc$time, bc$value - bc$sd, bc$time, bc$value + bc$sd, angle = 90, code = 3,
       length = 0.03)
# An observation at time t is the state the row labelled t - 1 holds.
lines(first$time + 1, first$BC, col = 4)
lines(fitted$time + 1, fitted$BC, col = 2)
legend("topleft", legend = c("observations", "forest.par", "calibrated"),
       col = c(1, 4, 2), pch = c(19, NA, NA), lty = c(NA, 1, 1), bty = "n")
plot(best$trace$evaluation, best$trace$best, type = "s", log = "y",
     xlab = "evaluation", ylab = "objective (best so far)", main = "The calibration's search")

# ---------------------------------------------------------------------------
# Bayesian calibration: the posterior of two factors, with aTII as calibrated,
# sampled by an ensemble of walkers, then bands of vegetation C from runs of
# its draws. A sampling this short is a sketch (it warns that its chains have
# not converged); a real one takes the plan's default of 2000 iterations.
sampling <- list(sampler = "ensemble", walkers = 8, iterations = 60, seed = 1,
                 parameters = list(CWto = list(range = c(0.01, 0.25), scale = "log"),
                                   toL = c(0.1, 1.5)))
calibrated <- sv_set(forest, aTII = best$best[["aTII"]])
post <- sv_mcmc(sampling, model = calibrated, drivers = file.path(examples, "constant.drr"),
                start = 1, stop = 100, observations = observations)
cat("\nThe posterior of CWto and toL (", post$iterations_done, " iterations):\n", sep = "")
print(post$summary[c("factor", "mean", "sd", "q2.5", "q97.5")], row.names = FALSE)
bands <- sv_predict(post, draws = 40, model = calibrated,
                    drivers = file.path(examples, "constant.drr"), start = 1, stop = 100)
band <- bands[bands$variable == "Vegetation C", ]
plot(band$time + 1, band$q50, type = "n", xlab = "model time (years)", ylab = units[["BC"]],
     main = "Vegetation C: the posterior's predictive bands",
     ylim = range(band$q2.5, band$q97.5, bc$value))
polygon(c(band$time, rev(band$time)) + 1, c(band$q2.5, rev(band$q97.5)), col = "grey85",
        border = NA)
polygon(c(band$time, rev(band$time)) + 1, c(band$q25, rev(band$q75)), col = "grey65",
        border = NA)
lines(band$time + 1, band$q50, lwd = 2)
points(bc$time, bc$value, pch = 19, col = 2)
legend("topleft", legend = c("observations", "median", "50 % band", "95 % band"),
       col = c(2, 1, "grey65", "grey85"), pch = c(19, NA, 15, 15), lty = c(NA, 1, NA, NA),
       lwd = c(NA, 2, NA, NA), bty = "n")

invisible(dev.off())
cat("\nFigures in", figures, "\n")
