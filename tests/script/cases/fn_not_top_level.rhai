if true {
  fn inner() { 1 }
}
