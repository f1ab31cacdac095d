// A bit range must lie within the 64 bits of an integer.
let x = 0xff;
x[1..99]
