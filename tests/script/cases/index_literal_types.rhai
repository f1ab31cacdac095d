// An index that can never work is refused before the script runs.
let a = [1, 2, 3];
a[1.5]
