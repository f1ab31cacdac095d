// A back-tick string takes its text as written: `\${` starts no interpolation and keeps its
// backslash, while a later `${` still interpolates.
let x = 40;
`hello \${x+2} worlds, ${x + 2} here`
