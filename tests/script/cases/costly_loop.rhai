// a loop whose every pass does much work inside one function still meets the operation bound
let s = "ab";
s.pad(8000000, "ab");
loop { s.replace("a", "c"); s.replace("c", "a"); }
