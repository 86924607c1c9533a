// The wait before an e-mailed code may be sent again, as the resend buttons
// show it at the time `now` (both in ms since the epoch).

import { S, format } from "./strings.js";

export const RESEND_WAIT_MS = 60000;

// Whole seconds still to wait, rounded up, so the count never shows 0 while
// the button is still disabled.
export function resendState(resendAt, now) {
  const seconds = Math.max(0, Math.ceil((resendAt - now) / 1000));
  return {
    seconds,
    disabled: seconds > 0,
    label: seconds > 0 ? format(S.auth.resendIn, { seconds }) : S.auth.resend,
  };
}
