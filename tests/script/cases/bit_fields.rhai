let x = 0b1010_0101;
let y = 0;
y[3] = true;
y[0..4] = 0b1111;
y[8..=11] = 5;
let z = 0xff;
z[0] = false;
[x[0], x[1], x[-1], x[0..4], x[4..8], y, z, x.get_bit(2), x.get_bits(4, 4),
 x.set_bit(1, true), x, 0.to_binary()]
