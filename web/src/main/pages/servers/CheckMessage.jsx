// The message of a login check, coloured by its status.
export default function CheckMessage({ check }) {
  return check && check.message ? <p className={`server-check-message ${check.status}`}>{check.message}</p> : null;
}
