// Statistics probing. A probe's answer carries the document the native
// side has just written; it is adopted as it is, never saved again (a save
// of it would write its older copy of every other profile back over newer
// ones). One probe per server and token is on its way at a time, so a
// re-render or a second change of the list while it runs adds none.
export const probeWanted = (server) => Boolean(server && server.accessToken && !(server.stats && server.stats.online));

export function createProbeRunner() {
  const inFlight = new Set();
  return function probeServers(servers, probe, adopt) {
    servers.filter(probeWanted).forEach((server) => {
      const key = `${server.id}\n${server.accessToken}`;
      if (inFlight.has(key)) return;
      inFlight.add(key);
      Promise.resolve()
        .then(() => probe({ serverId: server.id }))
        .catch(() => null)
        .then((answer) => {
          inFlight.delete(key);
          if (answer && answer.settings) adopt(answer.settings);
        });
    });
  };
}
