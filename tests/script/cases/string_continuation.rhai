// A backslash that ends a line inside a string joins the next line on, without a line break;
// that line's blanks up to the column of the opening quote are left out, so the text can be
// lined up under the quote (a tab counts as one column). The third string's first line ends
// in CR LF.
let x = [
   "Test string: \u2764\
     hello, world!",
        "aligned \
         text \
	  and a tab",
 "crlf \
  end"];
x
