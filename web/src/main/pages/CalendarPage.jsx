// Placeholder until the calendar page lands. HomeView opens it; its
// properties are the calendar's own (not part of MainApp's table).
export default function CalendarPage() {
  return <div className="calendar-detail-page" />;
}
