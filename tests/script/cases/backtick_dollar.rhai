// In a back-tick string `\${` is the text "${" and starts no interpolation; a lone `\$` and
// every other backslash stay as written, and a later `${` still interpolates.
let x = 40;
`hello \${x+2} worlds, \$x \n ${x + 2} here`
