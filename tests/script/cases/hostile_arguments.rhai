// extreme arguments are clamped or refused, never out of bounds; an inconsistent comparer
// still gives back every element
let a = [5, 1, 4, 2, 3, 9, 8, 7, 6, 0, 11, 10, 13, 12];
a.sort(|x, y| if (x + y) % 3 == 0 { -1 } else { 1 });
let sorted = a;
sorted.sort();
let big = 9223372036854775807;
let low = -9223372036854775807 - 1;
[sorted, a.len(), a.extract(low..big), a.extract(big, big).len(), "abc".sub_string(low, big),
 255[0..=-1], 0xf0.get_bits(-4, 100), [1, 2].get(low), "ab".get(big),
 [1, 2, 3].split(low), [3, 1, 2].drain(big..=big)]
