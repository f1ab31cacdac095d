// A character index on a value computed by the chain compiles; it fails when the script runs.
let errors = [];
try { [1, 2, 3][0]['x'] } catch (e) { errors.push(e.message) }
try { #{a: 1}["a"]['x'] } catch (e) { errors.push(e.message) }
let list = [1, 2];
try { list['x'] } catch (e) { errors.push(e.message) }
errors
