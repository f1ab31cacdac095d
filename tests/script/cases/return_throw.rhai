fn first_even(list) {
  for x in list { if x % 2 == 0 { return x; } }
  -1
}
let caught = "";
try { throw "bad frame"; } catch (e) { caught = e; }
let code = 0;
try { throw #{ code: 7 }; } catch (err) { code = err.code; }
let sys = "";
try { let z = 10 % 0; } catch (e) { sys = e; }
[first_even([1, 3, 4, 6]), first_even([1]), caught, code, sys]
