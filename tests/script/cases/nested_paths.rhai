let m = #{ fields: #{ t: 1 }, list: [[1, 2], [3, 4]] };
m.fields.t = 20;
m.fields.p = 3;
m.list[1][0] += 10;
m.list[0].push(9);
let a = [1, 2, 3];
a[1] += 1;
a[-1] *= 5;
[m, a]
