// The main window's application. Until its pages exist it shows the frame's
// drag strip and a placeholder, so the shell can be seen working.
export default function MainApp() {
  return (
    <div className="app-shell">
      <div className="drag-region" data-velt-drag-region="" />
      <main className="app-placeholder">Tavrin</main>
    </div>
  );
}
