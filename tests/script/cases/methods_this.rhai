fn bump(by) { this += by; }
fn describe() { `value ${this}` }
let x = 5;
x.bump(10);
let m = #{ count: 1, inc: |n| this.count += n };
m.inc(4);
[x, x.describe(), m.count]
