let a = [3, 1, 2];
a.push(5);
a += 6;
a += [7, 8];
let popped = a.pop();
let shifted = a.shift();
a.insert(0, 100);
a.insert(-1, 200);
let removed = a.remove(1);
let ext = a.extract(1, 2);
let b = [1, 2, 3, 4, 5, 6];
b.splice(1, 2, [20, 30, 40]);
let c = [1, 2, 3, 4, 5, 6];
let drained = c.drain(|x| x % 2 == 0);
let d = [1, 2, 3, 4, 5, 6];
let dropped = d.retain(|x| x > 3);
let e = [5, 3, 9, 1];
e.sort();
let f = [5, 3, 9, 1];
f.sort(|x, y| y - x);
let g = [1, 2, 3];
g.reverse();
[a, popped, shifted, removed, ext, b, c, drained, d, dropped, e, f, g,
 [1, 2, 3].contains(2), 4 in [1, 2], [1, 2, 3].index_of(3), [1, 2, 3].index_of(9),
 [1, 2, 3].map(|x| x * x), [1, 2, 3, 4].filter(|x| x % 2 == 1), [1, 2, 3].reduce(|acc, x| acc + x, 10),
 [1, 2, 3].some(|x| x > 2), [1, 2, 3].all(|x| x > 2), [].len(), [].is_empty(), [1].len,
 [1, 2, 3].map(|x, i| x * i), [4, 5].find(|x| x > 4)]
