// Rounding and testing functions of floats also read as properties; the rest of the math set.
let x = 2.75;
[x.floor, x.ceiling, x.round, x.int, x.fraction, x.is_nan, x.is_finite, (1.0 / 0.0).is_infinite,
 1000.0.log10(), 0.0.asinh(), 1.0.acosh(), 0.0.atanh(), 8.0.log(2.0), PI().to_degrees().round()]
