// Methods bound to a type: chosen by the type of the object, beside a method for any object.
fn int.describe() { `int ${this}` }
fn string.describe() { `string ${this}` }
fn describe() { `other ${this}` }
fn int.grow(by) { this += by; }
let n = 5;
n.grow(2);
[n.describe(), "s".describe(), 1.5.describe(), n]
