// A module for the sub-module cases: what it imports at its top level is reachable through it;
// what it imports in a block is not.
import "kx_crc" as crc;
{
  import "helpers" as hidden;
}
export const NAME = "outer";
fn check(bytes) { crc::crc8(bytes) }
