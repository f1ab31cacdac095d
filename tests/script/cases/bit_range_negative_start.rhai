// A bit range counts from the lowest bit; one that starts below it is out of bounds.
let x = 10;
x[-1..3]
