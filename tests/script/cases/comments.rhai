/* a block comment /* with a nested one */ still comment */
let x = 1; // trailing
/*
  several lines
*/
x + /* inline */ 1
