let a = [10, 20, 30];
let s = "héllo";
[a[-1], a[-3], s[1], s[-1], a.get(5), a.get(-9)]
