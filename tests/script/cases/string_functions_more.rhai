// The standard string functions beyond the everyday ones, as methods and in call style.
let name = " Bob C. Davis ";
name.trim();
name.pad(15, '$');
let n = name.index_of('$');
let from = name.index_of("$$", n + 1);
let three = name.sub_string(n, 3);
name.truncate(6);
name.replace("Bob", "John");
let cropped = name;
cropped.crop(5);
let cropped2 = cropped;
cropped2.crop(0, 1);
let r = "abcdef";
r.crop(1..3);
let tail = "sensor";
let last = tail.pop(2);
let one = tail.pop();
let loud = "MiXed";
loud.make_upper();
let quiet = "MiXed";
make_lower(quiet);
let set_me = "cat";
set_me.set(0, 'b');
set_me.set(-1, 'r');
set_me.set(10, 'x');
let less = "a-b-c";
less -= '-';
const CSV = "t=1,p=2";
[name, n, from, three, cropped, cropped2, r, last, one, tail, loud, quiet, set_me, less,
 CSV.split(","), CSV.split(",", 1), "a,b,c".split(",", 2), "a,b,c".split_rev(","), "a,b,c".split_rev(",", 2),
 "hello".chars(1..3), "hello".chars(3), "hello".chars(-2), "hello".chars(1, 2), CSV.len(), CSV.contains("p="),
 "x=1".split('='), 'a' in "cat", "at" in "cat", "t".to_upper() + 'x']
